#!/bin/sh
# A real browser for the login suites: set BROWSER to this file's path and
# headless Chromium loads the authorization URL, runs the sign-in and consent
# pages (which submit themselves when the authorization server has
# autoSubmit), follows the redirects to the callback, and writes the DOM of
# the page it ends on to $CHROMIUM_DOM_FILE (its own diagnostics to
# $CHROMIUM_LOG_FILE). A fresh profile per run, removed afterwards; no
# network beyond what the page asks for (no updates, sync or QUIC).
profile=$(mktemp -d)
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$profile" --virtual-time-budget=30000 --dump-dom "$1" \
  >"${CHROMIUM_DOM_FILE:-/dev/null}" 2>"${CHROMIUM_LOG_FILE:-/dev/null}"
status=$?
rm -rf "$profile"
exit $status
