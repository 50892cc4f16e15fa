"""Plausible good answers for the service client's API requests.

  cloud/get_video_url         a URL on this stand-in: /media/<name>, or
                              /media-x/<name> with "is_encrypted" true when the
                              fid starts with "enc"; <name> is "sample.mp4"
                              unless scenario "video_file" {"name": ...} says
                              otherwise; headers, source, btih and idx filled
  global/activate_client      {"code": "SUCCESS"}
  global/at_start_client      last_version (code 1092, no update) and features
  global/get_pc_web           client_url = this stand-in's base URL (the site
                              is its /qt170/), clipboard keyword "quenlora-jump",
                              badge images under /img/ (handlers_images.py)
  global/get_channel_url      "E_OPEN_URL" with a channel address
  user/get_user_status_client "user_tag": "member"
  global/get_popups_client    a "pc183" pop-up with background, close and two
                              payment buttons whose images are under /img/
  cloud/download_complete_client  {"code": "SUCCESS"}
  cloud/get_files_h5          25 regular files (fids "1001".."1025") and two
                              folders; the request's path is echoed; scenario
                              "folder_files" {"count": n} makes it n files
                              (fids 1001 onwards)
  cloud/files_recom_h5        a folder, then two regular files
  cloud/get_files_play_h5     the 24 magnet episodes of the asked file's magnet:
                              episode 1 has the base fid, episode n the fid
                              base-nn (base: the asked fid without a "-02".."-24"
                              ending), so every episode of one magnet gets the
                              same list, with the asked one in its place

Failure forms (code, missing field, garbage, HTTP status, dropped connection,
hang, exact reply) are the generic API scenarios of standin.py.
"""
import hashlib
import re

from registry import CTX, api


def _base():
    return CTX.base_url or "http://127.0.0.1/"


@api("cloud/get_video_url")
def get_video_url(request, ctx):
    fid = str(request.get("fid", ""))
    name = (ctx.scenario("video_file") or {}).get("name", "sample.mp4")
    scrambled = fid.startswith("enc")
    prefix = "media-x/" if scrambled else "media/"
    return {
        "code": "SUCCESS",
        "video_url": _base() + prefix + name,
        "is_encrypted": scrambled,
        "headers": [{"key": "X-Standin-Fid", "value": fid}],
        "source": "standin",
        "btih": hashlib.sha1(fid.encode("utf-8")).hexdigest().upper(),
        "idx": 1,
        "action": request.get("action", ""),
    }


@api("global/activate_client")
def activate_client(request, ctx):
    return {"code": "SUCCESS", "msg": "activated"}


@api("global/at_start_client")
def at_start_client(request, ctx):
    base = _base()
    return {
        "code": "SUCCESS",
        "last_version": {
            "version_code": 1092,
            "app_version": "1.9.2",
            "is_forced": False,
            "update_notes": "1. 修复若干问题\n2. 播放更流畅",
        },
        "features": {
            "download_url": base + "download/quenlora_setup_1.9.2.exe",
            "web_url": base + "qt170/",
            "member_center_url": base + "qt170/#/usercneter",
        },
    }


@api("global/get_pc_web")
def get_pc_web(request, ctx):
    base = _base()
    return {
        "code": "SUCCESS",
        "features": {"client_url": base, "cipher_sigh": "quenlora-jump"},
        "tags_banner": [
            {"user_tag": "free", "banner_img": base + "img/badge_free.png?w=48&h=20"},
            {"user_tag": "member", "banner_img": base + "img/badge_member.png?w=48&h=20"},
            {"user_tag": "eternal", "banner_img": base + "img/badge_eternal.png?w=48&h=20"},
            {"user_tag": "supreme", "banner_img": base + "img/badge_supreme.png?w=48&h=20"},
            {"user_tag": "diamond", "banner_img": base + "img/badge_diamond.png?w=48&h=20"},
        ],
    }


@api("global/get_channel_url")
def get_channel_url(request, ctx):
    return {"code": "E_OPEN_URL", "str": _base() + "qt170/?channel=" + str(request.get("str", ""))}


@api("user/get_user_status_client")
def get_user_status(request, ctx):
    return {"code": "SUCCESS", "uid": request.get("uid", ""), "user_tag": "member"}


@api("global/get_popups_client")
def get_popups(request, ctx):
    base = _base()
    return {
        "code": "SUCCESS",
        "popup": {
            "popup_tag": request.get("popup_tag", ""),
            "popup_type": "pc183",
            "popup_package": {"pkg_id": 7},
            "popup_buttons": [
                {"button_type": "button_type_background", "button_width": 400, "button_height": 300,
                 "button_icon": base + "img/popup_background.png?w=400&h=300"},
                {"button_type": "button_type_close", "button_width": 30, "button_height": 30,
                 "button_top": 10, "button_right": 10, "button_icon": base + "img/popup_close.png?w=30&h=30"},
                {"button_type": "button_type_alipay", "button_width": 160, "button_height": 40,
                 "button_bottom": 70, "button_icon": base + "img/popup_alipay.png?w=160&h=40"},
                {"button_type": "button_type_weixin", "button_width": 160, "button_height": 40,
                 "button_bottom": 20, "button_icon": base + "img/popup_weixin.png?w=160&h=40"},
            ],
        },
    }


@api("cloud/download_complete_client")
def download_complete(request, ctx):
    return {"code": "SUCCESS"}


def _file(fid, name, size, path, filetype="regular"):
    return {"fid": fid, "filename": name, "filesize": size, "path": path, "filetype": filetype}


@api("cloud/get_files_h5")
def get_files(request, ctx):
    path = request.get("path", "/")
    count = int((ctx.scenario("folder_files") or {}).get("count", 25))
    files = [_file("d1", "Extras", 0, path, "folder")]
    files += [_file(str(1000 + i), "Episode %02d.mp4" % i, i * 1048576, path) for i in range(1, count + 1)]
    files.append(_file("d2", "Subtitles", 0, path, "folder"))
    return {"code": "SUCCESS", "total": len(files), "files": files}


@api("cloud/files_recom_h5")
def files_recom(request, ctx):
    path = request.get("path", "/")
    return {"code": "SUCCESS", "files": [
        _file("d9", "More", 0, path, "folder"),
        _file("2001", "Recommended.mp4", 7340032, path),
        _file("2002", "Also recommended.mp4", 5242880, path),
    ]}


EPISODES = 24


def _magnet_base(fid):
    match = re.match(r"^(.+)-(\d\d)$", fid)
    if match and 2 <= int(match.group(2)) <= EPISODES:
        return match.group(1)
    return fid


@api("cloud/get_files_play_h5")
def files_play(request, ctx):
    path = request.get("path", "/")
    base = _magnet_base(str(request.get("fid", "")))
    files = [_file(base, "第01集.mp4", 104857600, path, "magnet")]
    files += [_file("%s-%02d" % (base, i), "第%02d集.mp4" % i, 104857600 + i, path, "magnet")
              for i in range(2, EPISODES + 1)]
    return {"code": "SUCCESS", "files": files}
