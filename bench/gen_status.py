#!/usr/bin/env python3
"""Writes the records the benchmarks serve, as the daemon sends them.

  gen_status.py OUTDIR [--no-huge]

OUTDIR/typical.json          a machine's status of about 8 KB, indented by two
OUTDIR/typical-compact.json  the same record written compactly, about 5 KB
OUTDIR/large.json            a machine live-patched for years, about 5 MB, written compactly:
                             42,621 fixed CVEs in their full form under 5 kernel packages, and
                             5 kernels with 120 fixes each
OUTDIR/large-indented.json   the same record indented by two
OUTDIR/large-one-kernel.json the same shape with one kernel entry, the running kernel's, as
                             kernel-upgrade-required can read it
OUTDIR/huge.json             the same shape with ten times the fixed CVEs, about 50 MB
OUTDIR/refresh.txt           the refresh answer: such a record before, "---", one after (10 MB)
OUTDIR/config.yaml    the settings as the config endpoint answers them
OUTDIR/enable.txt     the answer of GET /enable

The records are the same on every run (fixed seed), so that results stay comparable.
"""

import argparse
import json
import os
import random

FIX_WORDS = (
    "use-after-free race condition out-of-bounds write read heap overflow in the netfilter "
    "subsystem io_uring ext4 bluetooth stack could allow a local attacker to escalate "
    "privileges cause a denial of service expose sensitive kernel memory when handling "
    "crafted packets malformed images specially prepared requests of the nf_tables set "
    "element removal path"
).split()


def description(rng, lines):
    out = []
    for _ in range(lines):
        out.append(" ".join(rng.choice(FIX_WORDS) for _ in range(rng.randint(8, 14))))
    # A mark of a real record: wrapped text, a quoted name, a non-ASCII dash.
    out[0] = out[0].capitalize() + " \u2014 see \"" + rng.choice(FIX_WORDS) + "\""
    return "\n".join(out)


def cve_id(rng):
    return "CVE-%d-%d" % (rng.randint(2016, 2026), rng.randint(1000, 52999))


def fixes(rng, count):
    return [
        {
            "Name": cve_id(rng).lower() if i % 3 == 0 else cve_id(rng),
            "Description": description(rng, rng.randint(1, 3)),
            "Bug": str(rng.randint(1900000, 2099999)) if i % 2 == 0 else "",
            "Patched": i % 5 != 4,
        }
        for i in range(count)
    ]


def fixed_cve(rng, full):
    if not full:
        return cve_id(rng)
    entry = {
        "ID": cve_id(rng),
        "Published": "%d-%02d-%02dT00:00:00Z"
        % (rng.randint(2016, 2026), rng.randint(1, 12), rng.randint(1, 28)),
    }
    if rng.random() < 0.5:
        entry["Modified"] = "2026-%02d-%02dT12:00:00Z" % (rng.randint(1, 12), rng.randint(1, 28))
    entry["RelatedTKAs"] = ["TKA-%d-%d" % (rng.randint(4000, 7999), rng.randint(1, 3))
                            for _ in range(rng.randint(1, 3))]
    return entry


def packages(rng, count, per_package, full_share):
    return [
        {
            "Package": "linux-image-5.15.0-%d-generic" % (91 + i),
            "Fixed-CVEs": [fixed_cve(rng, rng.random() < full_share) for _ in range(per_package)],
        }
        for i in range(count)
    ]


def status(seed, package_count, per_package, fix_count, after=False):
    rng = random.Random(seed)
    kernel = "5.15.0-%d-generic" % (91 + package_count - 1)
    record = {
        "Client-Version": "11.0.2",
        "Machine-Id": "4f0c2b7e9d1a4c6b8e3f5a7d9c1b3e5f",
        "Architecture": "x86_64",
        "CPU-Model": "Intel(R) Xeon(R) Gold 6338 CPU @ 2.00GHz",
        "Last-Check": "2026-12-15T18:%02d:07.123456789Z" % (41 if after else 31),
        "Boot-Time": "2026-10-02T04:12:55Z",
        "Uptime": "6272052",
        "Hostname": "web-17.example.internal",
        "Status": [
            {
                "Kernel": kernel,
                "Running": True,
                "Hotmend": {
                    "CheckState": "checked",
                    "State": "applied",
                    "Version": "104.%d" % (2 if after else 1),
                    "Fixes": fixes(rng, fix_count + (1 if after else 0)),
                },
                "Supported": "supported",
                "UpgradeRequiredDate": "2027-04-30",
            }
        ],
        "tier": "updates",
        "Client-Mode": "normal",
        "Excluded-CVEs": {
            "refresh_timestamp": "2026-12-15T06:00:00Z",
            "excluded_qvrs": [
                {"CVE-IDs": [cve_id(rng), cve_id(rng)], "id": "QVR-2026-0412",
                 "timestamp": "2026-12-01T09:30:00Z"}
            ],
        },
        "Fixed-CVEs": {
            "Timestamp": "2026-12-15T06:00:00Z",
            "Kernel-Package-Fixes": packages(rng, package_count, per_package, 0.3),
            "Installed-Kernels": ["5.15.0-%d-generic" % (91 + i) for i in range(package_count)],
            "Patched-CVEs": [cve_id(rng) for _ in range(fix_count)],
            "Digest": "sha256:9b1d0c55f4e2a1b3c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5",
        },
    }
    if after:
        record["Using-Patch-Delay"] = True
    return json.dumps(record, indent=2, ensure_ascii=False)


def cve_date(rng):
    return "%d-%02d-%02dT%02d:%02d:00Z" % (rng.randint(2016, 2026), rng.randint(1, 12),
                                          rng.randint(1, 28), rng.randint(0, 23),
                                          rng.randint(0, 59))


def long_lived(seed, records, after=False, kernel_entries=5):
    """A machine live-patched for years: `records` fixed CVEs in their full form ("Modified" in
    40% of them, one to three related notices) under 5 kernel packages, and `kernel_entries` of
    its 5 kernels (the running one first) with 120 fixes each whose descriptions have 8 to 24
    words."""
    rng = random.Random(seed)
    kernels = ["5.15.0-%d-generic" % (91 + i) for i in range(5)]
    status_list = []
    for i, kernel in enumerate(list(reversed(kernels))[:kernel_entries]):
        fix_list = [
            {
                "Name": cve_id(rng).lower() if j % 3 == 0 else cve_id(rng),
                "Description": " ".join(rng.choice(FIX_WORDS)
                                        for _ in range(rng.randint(8, 24))),
                "Bug": str(rng.randint(1900000, 2099999)) if j % 2 == 0 else "",
                "Patched": j % 5 != 4,
            }
            for j in range(120 + (1 if after and i == 0 else 0))
        ]
        status_list.append({
            "Kernel": kernel,
            "Running": i == 0,
            "Hotmend": {"CheckState": "checked", "State": "applied" if i == 0 else "unapplied",
                        "Version": "104.%d" % (2 if after else 1), "Fixes": fix_list},
            "Supported": "supported",
            "UpgradeRequiredDate": "2027-04-30",
        })
    per_package = [records // 5 + (1 if p < records % 5 else 0) for p in range(5)]
    package_list = []
    for p, count in enumerate(per_package):
        cves = []
        for _ in range(count):
            entry = {"ID": cve_id(rng), "Published": cve_date(rng)}
            if rng.random() < 0.4:
                entry["Modified"] = cve_date(rng)
            entry["RelatedTKAs"] = ["TKA-%d-%d" % (rng.randint(4000, 7999), rng.randint(1, 3))
                                    for _ in range(rng.randint(1, 3))]
            cves.append(entry)
        package_list.append({"Package": "linux-image-" + kernels[p], "Fixed-CVEs": cves})
    record = {
        "Client-Version": "11.0.2",
        "Machine-Id": "4f0c2b7e9d1a4c6b8e3f5a7d9c1b3e5f",
        "Architecture": "x86_64",
        "CPU-Model": "Intel(R) Xeon(R) Gold 6338 CPU @ 2.00GHz",
        "Last-Check": "2026-12-15T18:%02d:07.123456789Z" % (41 if after else 31),
        "Boot-Time": "2026-10-02T04:12:55Z",
        "Uptime": "6272052",
        "Hostname": "web-17.example.internal",
        "Status": status_list,
        "tier": "updates",
        "Client-Mode": "normal",
        "Fixed-CVEs": {
            "Timestamp": "2026-12-15T06:00:00Z",
            "Kernel-Package-Fixes": package_list,
            "Installed-Kernels": kernels,
            "Patched-CVEs": [f["Name"] for f in status_list[0]["Hotmend"]["Fixes"]],
            "Digest": "sha256:9b1d0c55f4e2a1b3c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5",
        },
    }
    if after:
        record["Using-Patch-Delay"] = True
    return record


# Fixed CVEs of the 5 MB record; the 50 MB one has ten times as many.
RECORDS_5MB = 42621


def compact(record):
    return json.dumps(record, separators=(",", ":"), ensure_ascii=False)


CONFIG = """http-proxy: ""
https-proxy: ""
no-proxy: ""
remote-server: https://hotmend.orvana.example
ca-certs: ""
dial-timeout: 12s
check-interval: 60
log-level: warning
cutoff-date: ""
patch-delay: 0s
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir")
    parser.add_argument("--no-huge", action="store_true", help="skip the 50 MB record")
    args = parser.parse_args()
    os.makedirs(args.outdir, exist_ok=True)

    def write(name, text):
        with open(os.path.join(args.outdir, name), "w", encoding="utf-8") as f:
            f.write(text)

    write("typical.json", status(3, 1, 50, 4))
    write("typical-compact.json", compact(json.loads(status(3, 1, 50, 4))))
    before = long_lived(7, RECORDS_5MB)
    write("large.json", compact(before))
    write("large-indented.json", json.dumps(before, indent=2, ensure_ascii=False))
    write("large-one-kernel.json", compact(long_lived(7, RECORDS_5MB, kernel_entries=1)))
    write("refresh.txt", compact(before) + "\n---\n" + compact(long_lived(8, RECORDS_5MB, True)))
    if not args.no_huge:
        write("huge.json", compact(long_lived(9, 10 * RECORDS_5MB)))
    write("config.yaml", CONFIG)
    write("enable.txt", "true")


if __name__ == "__main__":
    main()
