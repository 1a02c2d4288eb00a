# Writes a header holding the bridge scripts as string constants.
# Inputs: OUT, PAGE, ISOLATED (script files).
file(READ ${PAGE} page)
file(READ ${ISOLATED} isolated)
file(WRITE ${OUT} "// Generated from the bridge scripts; do not edit.\n#pragma once\nnamespace shell::gtk {\ninline constexpr char kBridgePageScript[] = R\"js_(${page})js_\";\ninline constexpr char kBridgeIsolatedScript[] = R\"js_(${isolated})js_\";\n}\n")
