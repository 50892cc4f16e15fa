#!/usr/bin/python3
"""Download benchmark: our transfer driver against curl and wget, in one run,
paired and interleaved, on the same loopback file.

  bench_download.py --driver build/tools/transfer/quenlora_transfer
                    [--server nginx|standin] [--size-mib 512] [--rounds 5]
                    [--limit-kib 5120] [--limited-mib 40]

1. Throughput without a limit: ours vs "curl -o", each writing to tmpfs,
   the transfer alone on both sides: ours from start() to the proven end
   (the driver's transfer_ms), curl from sending its request to the last
   byte (time_total - time_pretransfer). Process start-up is not counted.
2. The limiter at --limit-kib over whole transfers of --limited-mib: ours
   with --limit vs "wget --limit-rate"; the output file's size is sampled
   every 20 ms; the mean is over first byte to last byte, and the worst
   1 s window is the one furthest from the limit.
3. Resume after a kill: each tool is killed (SIGKILL) half-way through a
   limited transfer and started again to continue the file (ours as a task
   restart does, curl with "-C -"); the server's access log gives the body
   bytes sent after the kill, divided by the bytes that were missing.
Every figure prints min/median/max over the rounds.

The file is served from tmpfs by Debian's nginx (sendfile) when it is
installed, else by the local stand-in (which tops out far below loopback
speed, so the throughput ratio then measures the stand-in).
Not a test: nothing here passes or fails.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "..", "..", "tools", "standin", "standin.py")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(root):
    port = free_port()
    conf = os.path.join(root, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""
worker_processes 2;
daemon off;
pid %(root)s/nginx.pid;
error_log %(root)s/error.log;
events { worker_connections 64; }
http {
  log_format bytes '$request_method $status $body_bytes_sent';
  access_log %(root)s/access.log bytes;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path %(root)s/tmp;
  proxy_temp_path %(root)s/tmp;
  fastcgi_temp_path %(root)s/tmp;
  uwsgi_temp_path %(root)s/tmp;
  scgi_temp_path %(root)s/tmp;
  server {
    listen 127.0.0.1:%(port)d;
    location /media/ { alias %(root)s/media/; }
  }
}
""" % {"root": root, "port": port})
    os.makedirs(os.path.join(root, "tmp"), exist_ok=True)
    # Workers may run as an unprivileged user: they must be able to read.
    os.chmod(root, 0o755)
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", root, "-e", os.path.join(root, "error.log")],
                            stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.1):
                return proc, "http://127.0.0.1:%d/" % port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise RuntimeError("nginx did not start")


def start_standin(root):
    proc = subprocess.Popen(["/usr/bin/python3", STANDIN, "--port", "0", "--media",
                             os.path.join(root, "media")], stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().strip()
    if not line.startswith("listening on "):
        proc.kill()
        raise RuntimeError("stand-in did not start: " + line)
    return proc, line[len("listening on "):]


def make_file(path, size):
    chunk = os.urandom(1 << 20)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, len(chunk))
            f.write(chunk[:n])
            left -= n


def run_ours(driver, url, out, limit_kib=-1):
    """Our transfer; returns (bytes, seconds of the transfer alone)."""
    if os.path.exists(out):
        os.unlink(out)
    res = subprocess.run([driver, url, out, "--limit", str(limit_kib)], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, check=True)
    end = json.loads(res.stdout.strip().splitlines()[-1])
    return os.path.getsize(out), end["transfer_ms"] / 1000.0


def run_curl(url, out):
    if os.path.exists(out):
        os.unlink(out)
    res = subprocess.run(["curl", "-s", "-o", out, "-w", "%{time_pretransfer} %{time_total}", url],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
    pre, total = (float(x) for x in res.stdout.split())
    return os.path.getsize(out), total - pre


def sampled(cmd, out, total, timeout=120.0):
    """Runs cmd to the end of the file, sampling the size of `out` every
    20 ms; returns [(t, size)]."""
    if os.path.exists(out):
        os.unlink(out)
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t0 = time.perf_counter()
    samples = []
    while True:
        t = time.perf_counter() - t0
        try:
            size = os.path.getsize(out)
        except OSError:
            size = 0
        samples.append((t, size))
        if size >= total or proc.poll() is not None or t > timeout:
            break
        time.sleep(0.02)
    proc.wait()
    return samples


def size_at(samples, t):
    """Linear interpolation of the sampled size at time t."""
    for (t0, s0), (t1, s1) in zip(samples, samples[1:]):
        if t0 <= t <= t1:
            return s0 + (s1 - s0) * (t - t0) / (t1 - t0) if t1 > t0 else s1
    return samples[-1][1]


def rate_stats(samples, limit_bytes):
    """(mean error, worst 1 s window error) over first byte to last byte."""
    first = next(t for t, s in samples if s > 0)
    last = samples[-1][0]
    total = samples[-1][1]
    mean = total / (last - first)
    worst = 0.0
    t = first
    while t + 1.0 <= last:
        r = size_at(samples, t + 1.0) - size_at(samples, t)
        if abs(r / limit_bytes - 1.0) > abs(worst):
            worst = r / limit_bytes - 1.0
        t += 0.05
    return mean / limit_bytes - 1.0, worst


def log_bytes(root, since):
    """Body bytes of GETs in the access log after byte offset `since`."""
    with open(os.path.join(root, "access.log")) as f:
        f.seek(since)
        lines = f.read().splitlines()
    return sum(int(line.split()[2]) for line in lines if line.startswith("GET "))


def log_size(root):
    path = os.path.join(root, "access.log")
    return os.path.getsize(path) if os.path.exists(path) else 0


def resume_ratio(first_cmd, again_cmd, out, total, root):
    """Kills first_cmd half-way, runs again_cmd to the end; bytes the
    server sent after the kill / bytes that were missing."""
    if os.path.exists(out):
        os.unlink(out)
    proc = subprocess.Popen(first_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while proc.poll() is None:
        try:
            if os.path.getsize(out) >= total // 2:
                break
        except OSError:
            pass
        time.sleep(0.01)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    time.sleep(0.2)  # let the server log the cut request
    missing = total - os.path.getsize(out)
    mark = log_size(root)
    subprocess.run(again_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    time.sleep(0.2)
    if os.path.getsize(out) != total:
        raise RuntimeError("resumed file has the wrong size: %s" % again_cmd[0])
    return log_bytes(root, mark) / missing


def spread(values, fmt="%.3f"):
    return "min " + fmt % min(values) + ", median " + fmt % statistics.median(values) + ", max " + fmt % max(values)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--server", choices=["nginx", "standin"],
                    default="nginx" if shutil.which("nginx") or os.path.exists("/usr/sbin/nginx") else "standin")
    ap.add_argument("--size-mib", type=int, default=512)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--limit-kib", type=int, default=5120)
    ap.add_argument("--limited-mib", type=int, default=40)
    args = ap.parse_args()

    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    root = tempfile.mkdtemp(prefix="quenlora-bench-", dir=base)
    server = None
    try:
        os.makedirs(os.path.join(root, "media"))
        big = os.path.join(root, "media", "big.bin")
        make_file(big, args.size_mib << 20)
        small_total = args.limited_mib << 20
        make_file(os.path.join(root, "media", "limited.bin"), small_total)
        if args.server == "nginx":
            server, url0 = start_nginx(root)
        else:
            server, url0 = start_standin(root)
        url, url_limited = url0 + "media/big.bin", url0 + "media/limited.bin"
        out = os.path.join(root, "out.bin")
        print("server: %s, files: %d MiB and %d MiB on %s" % (args.server, args.size_mib, args.limited_mib,
                                                               base or "/tmp"))

        # 1. Throughput, the transfer alone.
        ours, curl, ratio = [], [], []
        for r in range(args.rounds):
            n, dt = run_ours(args.driver, url, out)
            ours.append(n / dt / 1e6)
            n, dt = run_curl(url, out)
            curl.append(n / dt / 1e6)
            ratio.append(ours[-1] / curl[-1])
            print("round %d: ours %.0f MB/s, curl %.0f MB/s, ratio %.3f" % (r + 1, ours[-1], curl[-1], ratio[-1]))
        print("throughput ours MB/s: " + spread(ours, "%.0f"))
        print("throughput curl MB/s: " + spread(curl, "%.0f"))
        print("throughput ratio ours/curl: " + spread(ratio))

        # 2. The limiter over whole transfers.
        limit = args.limit_kib * 1024
        res = {"ours": ([], []), "wget": ([], [])}
        for r in range(args.rounds):
            for name, cmd in (("ours", [args.driver, url_limited, out, "--limit", str(args.limit_kib)]),
                              ("wget", ["wget", "-q", "-O", out, "--limit-rate=%dk" % args.limit_kib, url_limited])):
                mean, worst = rate_stats(sampled(cmd, out, small_total), limit)
                res[name][0].append(mean * 100)
                res[name][1].append(worst * 100)
                print("round %d: limit %d KiB/s, %s: mean %+.2f %%, worst 1 s window %+.1f %%"
                      % (r + 1, args.limit_kib, name, mean * 100, worst * 100))
        for name in ("ours", "wget"):
            print("limit %d KiB/s %s: mean off by %% %s; worst 1 s window %% %s"
                  % (args.limit_kib, name, spread(res[name][0], "%+.2f"), spread(res[name][1], "%+.1f")))

        # 3. Resume after a kill.
        if args.server == "nginx":
            again = {"ours": [], "curl": []}
            for r in range(args.rounds):
                again["ours"].append(resume_ratio(
                    [args.driver, url_limited, out, "--limit", str(args.limit_kib)],
                    [args.driver, url_limited, out, "--size", str(small_total)], out, small_total, root))
                again["curl"].append(resume_ratio(
                    ["curl", "-s", "--limit-rate", "%dk" % args.limit_kib, "-o", out, url_limited],
                    ["curl", "-s", "-C", "-", "-o", out, url_limited], out, small_total, root))
                print("round %d: resume, bytes fetched again / bytes missing: ours %.4f, curl -C - %.4f"
                      % (r + 1, again["ours"][-1], again["curl"][-1]))
            for name in ("ours", "curl"):
                print("resume %s: %s" % (name, spread(again[name], "%.4f")))
        else:
            print("resume: needs the nginx access log; skipped with the stand-in")
    finally:
        if server:
            server.terminate()
            try:
                server.wait(5)
            except subprocess.TimeoutExpired:
                server.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
