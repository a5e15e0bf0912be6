#!/usr/bin/env python3
"""The workbook of lead_import_bench read with openpyxl in read-only mode, the way a Python tool
would read a list: every row's values, nothing else. Prints the time and the process's peak
resident memory.

Usage: openpyxl_import.py INPUT.xlsx
"""
import resource
import sys
import time

from openpyxl import load_workbook


def main():
    start = time.perf_counter()
    book = load_workbook(sys.argv[1], read_only=True)
    sheet = book.worksheets[0]
    rows = 0
    for row in sheet.iter_rows(values_only=True):
        if any(value is not None for value in row):
            rows += 1
    book.close()
    elapsed = time.perf_counter() - start
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"openpyxl read_only: {rows} rows in {elapsed * 1000:.0f} ms, peak RSS {peak_mb:.0f} MB")


if __name__ == "__main__":
    main()
