#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo pass their validators (no network for the latter:
# the screenshot lies on the project's placeholder domain).
#   validate_files.sh PACKAGING_SOURCE_DIR GENERATED_DIR
set -uo pipefail
source_dir=$1
generated_dir=$2
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
status=0
desktop-file-validate "$source_dir/nimbo-client.desktop" || status=1
appstreamcli validate --no-net --pedantic "$generated_dir/example.nimbo.client.metainfo.xml" ||
  status=1
exit $status
