#!/usr/bin/python3
"""Serves a website through the README's nginx server block as written and
asks it what the launcher asks: the block is taken from README.md (the
indented block under "## Publishing a build" that starts with "server {"),
with only what a test on this PC must change: the port instead of 443 and
TLS, and a temporary folder instead of /srv/varnel.

    nginx_block_test.py README.md

Exit code 0 when every answer is as the launcher needs it, 1 otherwise."""

import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def readme_block(readme):
    """The server block's lines, without their indentation."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = lines.index("## Publishing a build")
    first = next(i for i in range(start, len(lines)) if lines[i] == "    server {")
    last = next(i for i in range(first, len(lines)) if lines[i] == "    }")
    return [line[4:] for line in lines[first:last + 1]]


def for_this_pc(block, port, srv):
    out = []
    for line in block:
        stripped = line.strip()
        if stripped.startswith("ssl_certificate"):
            continue
        if stripped == "listen 443 ssl;":
            line = line.replace("listen 443 ssl;", f"listen 127.0.0.1:{port};")
        elif stripped.startswith("root /srv/varnel;"):
            line = line.replace("/srv/varnel;", f"{srv};")
        out.append(line)
    text = "\n".join(out)
    for needed in (f"listen 127.0.0.1:{port};", f"root {srv};"):
        if needed not in text:
            raise SystemExit(f"nginx_block_test: the README's block has no line to become '{needed}'")
    return text


def free_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def main():
    folder = tempfile.mkdtemp(prefix="nginx-block-")
    srv = os.path.join(folder, "srv")
    site = os.path.join(srv, "downloads")  # publish's OUTPUT_FOLDER
    files = {
        "game/manifest.json": b'{"version": "1.0.15"}\n',
        "game/manifest.json.sig": b"signature",
        "game/objects/" + "a" * 64 + ".bin": bytes(range(256)) * 4,
        "game/objects/" + "b" * 64 + ".bin.tmp": b"on its way",
        "game/manifest.json.tmp": b"on its way",
        "Varnel.exe": b"MZ launcher",
    }
    for path, content in files.items():
        os.makedirs(os.path.dirname(os.path.join(site, path)), exist_ok=True)
        with open(os.path.join(site, path), "wb") as f:
            f.write(content)
    with open(os.path.join(srv, "private.txt"), "wb") as f:
        f.write(b"not the website's")

    block = readme_block(sys.argv[1])
    process = None
    failures = []
    try:
        for _ in range(5):
            port = free_port()
            temp = os.path.join(folder, "tmp")
            with open(os.path.join(folder, "nginx.conf"), "w") as f:
                f.write(f"""daemon off;
master_process off;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log info;
events {{ worker_connections 64; }}
http {{
  access_log {folder}/access.log;
  client_body_temp_path {temp}/body;
  proxy_temp_path {temp}/proxy;
  fastcgi_temp_path {temp}/fastcgi;
  uwsgi_temp_path {temp}/uwsgi;
  scgi_temp_path {temp}/scgi;
{for_this_pc(block, port, srv)}
}}
""")
            os.makedirs(temp, exist_ok=True)
            process = subprocess.Popen(
                ["nginx", "-p", folder, "-c", os.path.join(folder, "nginx.conf"),
                 "-e", os.path.join(folder, "error.log")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and process.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.02)
            if process.poll() is None:
                break
        else:
            with open(os.path.join(folder, "error.log"), errors="replace") as f:
                raise SystemExit("nginx_block_test: nginx did not start:\n" + f.read()[-2000:])

        def ask(path, headers=None):
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            connection.request("GET", path, headers=headers or {})
            response = connection.getresponse()
            body = response.read()
            connection.close()
            return response, body

        def expect(what, got, want):
            if got != want:
                failures.append(f"{what}: got {got!r}, want {want!r}")

        base = "/downloads/"
        obj = "game/objects/" + "a" * 64 + ".bin"
        for path, cache in (("game/manifest.json", "no-cache"),
                            ("game/manifest.json.sig", "no-cache"),
                            (obj, "public, max-age=31536000, immutable"),
                            ("Varnel.exe", None)):
            response, body = ask(base + path, {"Accept-Encoding": "gzip"})
            expect(path + " status", response.status, 200)
            expect(path + " body", body, files[path])
            expect(path + " Cache-Control", response.getheader("Cache-Control"), cache)
            expect(path + " Content-Encoding", response.getheader("Content-Encoding"), None)
            expect(path + " Content-Length", response.getheader("Content-Length"), str(len(files[path])))
        response, _ = ask(base + "game/manifest.json")
        expect("manifest Content-Type", response.getheader("Content-Type"), "application/json")

        # Resuming: one range at a time, exact, and 416 past the end.
        response, body = ask(base + obj, {"Range": "bytes=1000-"})
        expect("range status", response.status, 206)
        expect("range Content-Range", response.getheader("Content-Range"), "bytes 1000-1023/1024")
        expect("range body", body, files[obj][1000:])
        response, _ = ask(base + obj, {"Range": "bytes=1024-"})
        expect("past the end", response.status, 416)

        # Files on their way into place, missing files and everything outside
        # the website's folder: 404.
        for path in (base + "game/objects/" + "b" * 64 + ".bin.tmp", base + "game/manifest.json.tmp",
                     base + "game/objects/" + "c" * 64 + ".bin", "/private.txt",
                     "/downloads/../private.txt", "/game/manifest.json"):
            response, _ = ask(path)
            expect(path + " status", response.status, 404)
        # No folder is listed.
        for path in (base, base + "game/objects/"):
            response, _ = ask(path)
            expect(path + " listed", response.status in (403, 404), True)
    finally:
        if process is not None and process.poll() is None:
            process.terminate()
            process.wait(timeout=10)
        shutil.rmtree(folder, ignore_errors=True)

    for failure in failures:
        print("nginx_block_test: " + failure)
    if failures:
        return 1
    print("nginx_block_test: the README's server block serves the website as the launcher needs it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
