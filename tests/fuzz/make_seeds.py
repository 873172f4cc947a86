#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target (tests/fuzz/corpus/<target>/seed-*).

Run again after changing a seed; inputs found by fuzzing sit beside the seeds under other names
and are kept. Sealed seeds use the fixed key of targets/sealed_documents.h.
"""
import base64, gzip, io, os, tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
KEY = bytes(range(32))

LIST = [
    b'{"0b6e4f2e-3d3c-4b39-9a0c-1f0d5c2a7e11":{"name":"Jump \\u003cA\\u003e","apptype":"rdp",'
    b'"ztnaurl":"jump-eu-01-rdp.orvane.example","find_available_address":true,"tags":["Cloud/RDP"],'
    b'"rdp":{"username":"u"},"ssh":{},"bastion":{"bastion":"b"},"sapgui":{"systemid":"10"}}}',
    b'{"a":{"name":"x","ip":"127.0.0.1","port":"3210","hidden":true,"onstartup":true,"extra":[1,{"y":null}]},"b":{}}',
    b'{"s":{"NAME":"ssh box","ztnaurl":"box-ssh.orvane.example","apptype":"ssh","ssh":{"username":"root","keyfile":"/k"},'
    b'"password":"plain","tags":["A/B","A"]}}',
    b'null',
    b'{}',
]
IMPORT = LIST[:3] + [
    b'{"x":{"name":"own","ztnaurl":"own-rdp.orvane.example","apptype":"rdp"}}',
    b'{"x":{"name":"no url"}}',
    b'{"x":{"ztnaurl":"a-rdp.orvane.example"},"y":{"ztnaurl":"a-rdp.orvane.example"}}',
]
SETTINGS = [
    b'',
    b'cloudflared:\n  binary: /opt/cf\n  version: 2026.1.0\n  download_retries: 3\n  no_update: false\n'
    b'enable_admin: true\nconnectionlist: /home/u/connections.json\nkeyfile: /home/u/key\nloglevel: debug\n'
    b'tagstate: open\nupdate:\n  skip: 1.2.3\n  build: ""\n  channel: lts\n'
    b'ugs:\n  show_on_startup: true\n  filter_untagged: false\n  selected: [a, b]\n'
    b'sapgui.path: /sap\nsaperion.path: ~\napplications.notifications: false\n'
    b'extensions:\n  reconnect_dropped_tunnels: true\n',
    b'loglevel: info\nloglevel: debug\n',
    b'{cloudflared: {download_retries: "x"}}\n',
    b'ugs:\n  selected: ~\nupdate: {channel: stable}\n',
]
RELEASE = (b'ztr:\n  next:\n    version: 1.3.0-beta1\n    release_date: "2026-12-01"\n  active:\n'
           b'    version: v1.2.9\n    notes: |\n      ## Changes\n      - faster\n  lts:\n    version: 1.2.0\n'
           b'cflts:\n  version: 2026.12.0\n  linux:\n    amd64: {download: "https://dl.orvane.example/l.tar.gz", sha256: bb}\n'
           b'    arm64: {download: x, sha256: cc}\n  domains: [orvane.example, other.example]\n')
GROUPS = (b'{"version":"3","name_translation":{"g1":"Finance","g2":"Ops"},'
          b'"group_selection":{"g1":["a-rdp.orvane.example"],"g2":[],"g3":null}}')
TUNNEL = [
    b'2026-12-15T10:00:00Z INF Start Websocket listener host=127.0.0.1:3389\n',
    b'2026-12-15T10:00:00Z INF Start Websocket listener host=127.0.0.1:3389\r\n'
    b'2026-12-15T10:00:00Z ERR Error on Websocket listener error="listen tcp 127.0.0.1:3389: bind: address already in use"\n',
    b'2026-12-15T10:00:00Z ERR Error on Websocket listener error="listen tcp 127.9.9.9:1: bind: cannot assign requested address"',
    b'failed to start forwarding server: listen tcp 127.0.0.1:22: bind: address already in use\n\n\n',
    b'2026-12-15T10:00:01Z ERR failed to connect to origin error="dial tcp: lookup x.orvane.example on 127.0.0.53:53: no such host"\n'
    b'partial line without end',
    b'',
    # Over the reader's line limit: cut and marked, the rest skipped up to the line end.
    b'before\n' + b'x' * 65537 + b'\r\nafter\n',
    b'y' * 65536 + b'\r',
]
COMMANDS = [b'', b'gui', b'--version', b'v', b'version', b'--help', b'gui\0--help',
            b'--log-level\0debug\0--tag-state\0Cloud', b'gui\0--ztr\0k\0--ugs-key\0u\0--ugs-url\0http://127.0.0.1:1/\0'
            b'--cloudflare-id\0i\0--cloudflare-secret\0s\0--log-level\0trace\0--log-level\0info',
            b'gui\0--unknown', b'nothing', b'gui\0--ztr']
LOG = [b'hello\0key\0value\0ctx\0ctxvalue\0one\0two', b'\xff\xfe bad \x00k\x00\x01\x7f\x00\x00\x00',
       b'line\nbreak "quoted" \\ \t\0message\0level\0time\0\xe2\x82\xac', b'']
CONSOLE = [b'{"level":"info","time":"2026-12-16T10:50:08.123Z","message":"tunnel is closed",'
           b'"tunnel.connection.name":"db \\"east\\"","n":-12,"ok":true,"z":null}\n',
           b'{ "a" : "\\u001b[2J\\t\\/", "a":"last" , "b":0 }',
           b'{"level":"warn","error":["x",1.5,{"k":-0}],"message":"\xc3\xa9 \xed\xa0\x80"}',
           b'{"n":1e3,"m":12345678901234567890}', b'not json \x1b]0;title\x07', b'{}', b'']
MARKDOWN = [b'## Changes\n- faster\n- **bold** and *emphasis* and `code`\n\n1. one\n2. two\n   - nested\n',
            b'# Title\n\n> quote\n\n```\ncode block\n```\n\n---\n[link](https://orvane.example) &amp; &copy; &#x41;\n',
            b'<b>raw html</b>\n###### six\n####### seven\n']


def tar(members):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode='w', format=tarfile.GNU_FORMAT) as t:
        for info, data in members:
            t.addfile(info, io.BytesIO(data) if data is not None else None)
    # Without the record padding: the last member and the two zero blocks that end the archive.
    body = out.getvalue().rstrip(b'\0')
    return body + b'\0' * (-len(body) % 512) + b'\0' * 1024


def member(name, data=b'', kind=tarfile.REGTYPE, link=''):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    info.mode = 0o755
    return info, (data if kind == tarfile.REGTYPE else None)


PROGRAM = b'\x7fELF' + b'\0' * 60
ARCHIVES = [
    tar([member('README', b'read me'), member('cloudflared', PROGRAM)]),
    tar([member('cloudflared', kind=tarfile.SYMTYPE, link='/etc/passwd'), member('cloudflared', PROGRAM)]),
    tar([member('../cloudflared', PROGRAM), member('dir/cloudflared', PROGRAM)]),
    tar([member('cloudflared', kind=tarfile.LNKTYPE, link='README')]),
    tar([member('cloudflared', kind=tarfile.CHRTYPE)]),
    tar([member('cloudflared', b'x' * 5000)]),
]


def seal(plain):
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    nonce = bytes(range(100, 112))
    return (nonce + AESGCM(KEY).encrypt(nonce, base64.b64encode(plain), None)).hex().encode()


def write(target, seeds):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    for i, seed in enumerate(seeds):
        with open(os.path.join(folder, 'seed-%02d' % i), 'wb') as f:
            f.write(seed)


write('list_json', LIST)
write('import', IMPORT)
write('settings', SETTINGS)
write('sealed', [seal(RELEASE), seal(GROUPS), seal(b'not base64 inside'), b'00ff', b''])
write('sealed_plain', [b'\0' + RELEASE, b'\1' + GROUPS, b'\0cflts: ~\nztr: {next: {version: }}\n',
                       b'\1{"Name_Translation":{"a":"b","c":"b"}}', b'\1[]'])
write('extract', [b'\1' + a for a in ARCHIVES] + [b'\0' + gzip.compress(ARCHIVES[0], mtime=0), b'\0not gzip'])
write('tunnel_output', TUNNEL)
write('command_line', COMMANDS)
write('log_line', LOG)
write('console_line', CONSOLE)
write('markdown', MARKDOWN)
