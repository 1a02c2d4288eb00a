#!/bin/sh
# Stands in for pkexec in the package test's build of the app (HALVORINE_UPDATER_TEST_PROMPT,
# test builds only): the test runs as root, so the command runs as root as pkexec would run
# it once the administrator approved. The file named by HALVORINE_E2E_PROMPT holds the
# answer: "cancel" exits 126, as pkexec does when the prompt is dismissed. Each command line
# is appended to that file's .log.
answer=$(cat "$HALVORINE_E2E_PROMPT" 2>/dev/null || true)
printf '%s\n' "$*" >> "$HALVORINE_E2E_PROMPT.log"
[ "$answer" = cancel ] && exit 126
exec "$@"
