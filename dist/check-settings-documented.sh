#!/bin/sh
# Every setting the program knows (the NAME=VALUE lines of --version) is
# described in the settings file, the manual page and the README, so the
# three cannot leave one out.
#
#   dist/check-settings-documented.sh FEEDPOSTER SOURCE_DIR
set -eu
program=$1
source_dir=$2
missing=0
for name in $("$program" --version | sed -n 's/^\(FEEDPOSTER_[A-Z_]*\)=.*/\1/p'); do
  grep -q "^#\{0,1\}$name=" "$source_dir/dist/feedposter.default" || { echo "dist/feedposter.default: no $name"; missing=1; }
  grep -q "^\.B $name\$" "$source_dir/man/feedposter.1" || { echo "man/feedposter.1: no $name"; missing=1; }
  grep -q "^| \`$name\` |" "$source_dir/README.md" || { echo "README.md: no $name in the settings table"; missing=1; }
done
exit $missing
