"""Runs a Google Benchmark binary three times over and hands back the median
of each benchmark, by its run name, for the ratio scripts beside this one."""
import json
import subprocess


def run_medians(bench):
    out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    return {b["run_name"]: b for b in json.loads(out)["benchmarks"]
            if b.get("aggregate_name") == "median"}
