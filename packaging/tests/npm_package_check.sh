#!/usr/bin/env bash
# The client as published: npm pack in web/ must give exactly the client, its
# typings, the README and the licence, at the project's version; the tarball
# must install into an empty project without the network, and the client must
# import from it.
#   npm_package_check.sh WEB_DIR WORK_DIR VERSION LICENSE_FILE
set -euo pipefail
web=$1
work=$2
version=$3
licence=$4
# shellcheck source-path=SCRIPTDIR source=../../cmake/check_helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../cmake/check_helpers.sh"

rm -rf "$work"
mkdir -p "$work/app"
# A cache of its own, and never the network: the package has no dependencies.
export npm_config_cache=$work/cache npm_config_offline=true npm_config_audit=false \
  npm_config_fund=false npm_config_update_notifier=false

cmp -s "$web/LICENSE" "$licence" || fail "web/LICENSE differs from the project's LICENSE"
tarball=$(cd "$web" && npm pack --silent --pack-destination "$work")
tarball=$work/$tarball
[ "$(basename "$tarball")" = "quenlith-$version.tgz" ] || fail "npm pack made $tarball"

contents=$(tar -tzf "$tarball" | sort | tr '\n' ' ')
wanted="package/LICENSE package/README.md package/package.json package/quenlith.d.ts package/quenlith.js "
[ "$contents" = "$wanted" ] || fail "the tarball holds '$contents', wanted '$wanted'"

for f in package.json package-lock.json; do
  node -e '
    const [file, version] = process.argv.slice(1);
    const p = JSON.parse(require("fs").readFileSync(file, "utf8"));
    const root = p.packages ? p.packages[""] : p;
    if (p.version !== version || root.version !== version || root.license !== "MIT") {
      console.error(`${file}: version ${p.version}, licence ${root.license}; wanted ${version}, MIT`);
      process.exit(1);
    }' "$web/$f" "$version" || fail "$f"
done

cd "$work/app"
printf '{ "name": "scratch", "private": true, "type": "module" }\n' >package.json
npm install --silent "$tarball" || fail "npm install of the tarball"
[ -z "$(ls node_modules/quenlith/demo 2>/dev/null)" ] || fail "the demo was installed"
node --input-type=module -e '
  import Quenlith, { QuenlithClient, MessageCode, parseMessage } from "quenlith";
  if (typeof QuenlithClient !== "function" || typeof parseMessage !== "function" ||
      Quenlith.QuenlithClient !== QuenlithClient || typeof MessageCode.CAPTURE_END !== "number") {
    console.error("the client did not import as expected");
    process.exit(1);
  }' || fail "importing the client from the installed package"
[ -f node_modules/quenlith/quenlith.d.ts ] || fail "no typings installed"
echo "ok: $(basename "$tarball") ($(($(stat -c %s "$tarball") / 1024)) KiB) holds $contents"
