#!/usr/bin/env python3
"""Runs log_bench once and prints the figures the event log is judged by:
the counting scan of a million records against `wc -l` on the same file,
how the viewer's listing grows with the log and what it leaves on the heap,
and the listing's reading against a stream's reading of the same records."""
import sys

from medians import run_medians

bench = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench/log_bench"
median = run_medians(bench)
ms = {name: b["real_time"] for name, b in median.items()}  # all in milliseconds

scan = ms["BM_CountingScan/1000000/real_time"]
wc = ms["BM_WcLines/1000000/real_time"]
print(f"counting scan, 1,000,000 records: {scan:7.1f} ms")
print(f"wc -l on the same file:           {wc:7.1f} ms")
print(f"scan / wc -l: {scan / wc:.1f}x (goal <= 10)")

small = median["BM_Listing/10000/real_time"]
large = median["BM_Listing/100000/real_time"]
print(f'"v" on 10,000 records:  {small["real_time"]:7.1f} ms, '
      f'{1e6 * small["real_time"] / 10000:.0f} ns a record')
print(f'"v" on 100,000 records: {large["real_time"]:7.1f} ms, '
      f'{1e6 * large["real_time"] / 100000:.0f} ns a record')
print(f'100,000 / 10,000: {large["real_time"] / small["real_time"]:.1f}x (linear: 10)')
for name, b in (("10,000", small), ("100,000", large)):
    print(f'heap after the listings of {name}: {b["heap_kept"]:.0f} bytes kept '
          f'(goal 0), {b["heap_took"] / 1024:.0f} KiB at most during one')

stream = ms["BM_ReadingRecords/0/real_time"]
raw = ms["BM_ReadingRecords/1/real_time"]
print(f"reading 100,000 records for a listing: {raw:6.1f} ms, "
      f"through a stream {stream:6.1f} ms: {stream / raw:.1f}x")
