#!/usr/bin/python3
"""Download benchmark: our transfer driver against curl and wget, in one run,
interleaved, on the same loopback file.

  bench_download.py --driver build/tools/transfer/quenlora_transfer
                    [--server nginx|standin] [--size-mib 1024] [--rounds 3]
                    [--seconds 12] [--limits 512,2048]

1. Throughput without a limit: ours vs "curl -o", each writing to tmpfs;
   prints MB/s per round, medians and the ratio ours/curl.
2. Rate under a limit (KiB/s): ours with --limit vs "wget --limit-rate";
   the output file's size is sampled every 50 ms; prints the error of the
   mean rate after the first 2 s and the worst 1 s window, for each tool.

The file is served from tmpfs by Debian's nginx (sendfile) when it is
installed, else by the local stand-in (which tops out far below loopback
speed, so the throughput ratio then measures the stand-in).
Not a test: nothing here passes or fails.
"""
import argparse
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
  access_log off;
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


def timed(cmd, out):
    if os.path.exists(out):
        os.unlink(out)
    t0 = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    dt = time.perf_counter() - t0
    return os.path.getsize(out), dt


def sampled(cmd, out, seconds):
    """Runs cmd for `seconds`, sampling the size of `out`; returns [(t, size)]."""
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
        if t >= seconds or proc.poll() is not None:
            break
        time.sleep(0.05)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    return samples


def size_at(samples, t):
    """Linear interpolation of the sampled size at time t."""
    for (t0, s0), (t1, s1) in zip(samples, samples[1:]):
        if t0 <= t <= t1:
            return s0 + (s1 - s0) * (t - t0) / (t1 - t0) if t1 > t0 else s1
    return samples[-1][1]


def rate_stats(samples, limit_bytes):
    end = samples[-1][0]
    mean = (size_at(samples, end) - size_at(samples, 2.0)) / (end - 2.0)
    worst = 0.0
    t = 2.0
    while t + 1.0 <= end:
        r = size_at(samples, t + 1.0) - size_at(samples, t)
        worst = max(worst, abs(r / limit_bytes - 1.0))
        t += 0.05
    return mean, mean / limit_bytes - 1.0, worst


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--server", choices=["nginx", "standin"],
                    default="nginx" if shutil.which("nginx") else "standin")
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=12.0)
    ap.add_argument("--limits", default="512,2048")
    args = ap.parse_args()

    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    root = tempfile.mkdtemp(prefix="quenlora-bench-", dir=base)
    server = None
    try:
        os.makedirs(os.path.join(root, "media"))
        src = os.path.join(root, "media", "big.bin")
        make_file(src, args.size_mib << 20)
        server, url0 = (start_nginx if args.server == "nginx" else start_standin)(root)
        url = url0 + "media/big.bin"
        out = os.path.join(root, "out.bin")
        print("server: %s, file: %d MiB on %s" % (args.server, args.size_mib, base or "/tmp"))

        ours, curl = [], []
        for r in range(args.rounds):
            n, dt = timed([args.driver, url, out, "--limit", "-1"], out)
            ours.append(n / dt / 1e6)
            n, dt = timed(["curl", "-s", "-o", out, url], out)
            curl.append(n / dt / 1e6)
            print("round %d: ours %.0f MB/s, curl %.0f MB/s" % (r + 1, ours[-1], curl[-1]))
        mo, mc = statistics.median(ours), statistics.median(curl)
        print("throughput: ours %.0f MB/s, curl %.0f MB/s, ratio ours/curl %.3f" % (mo, mc, mo / mc))

        for kib in [int(x) for x in args.limits.split(",") if x]:
            limit = kib * 1024
            res = {}
            for name, cmd in (("ours", [args.driver, url, out, "--limit", str(kib)]),
                              ("wget", ["wget", "-q", "-O", out, "--limit-rate=%dk" % kib, url])):
                mean, err, worst = rate_stats(sampled(cmd, out, args.seconds), limit)
                res[name] = (mean, err, worst)
                print("limit %d KiB/s: %s mean %.0f B/s, error %+.2f %%, worst 1 s window %.1f %% off"
                      % (kib, name, mean, err * 100, worst * 100))
            print("limit %d KiB/s: |error| ours %.2f %% vs wget %.2f %%; worst window ours %.1f %% vs wget %.1f %%"
                  % (kib, abs(res["ours"][1]) * 100, abs(res["wget"][1]) * 100,
                     res["ours"][2] * 100, res["wget"][2] * 100))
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
