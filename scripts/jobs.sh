#!/usr/bin/env bash
# scripts/jobs.sh: prints how many jobs a build or a test run may take at
# once: KESTRUN_JOBS when it is set (a whole number above 0), else the
# number of cores (nproc). A value that is no such number is refused with
# exit status 2, before anything is built.
set -euo pipefail
jobs=${KESTRUN_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "KESTRUN_JOBS must be a whole number above 0, not \"$jobs\"" >&2
  exit 2
fi
echo "$jobs"
