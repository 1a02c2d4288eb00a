#pragma once
// The tray's managed state. Empty until the tray is built; the slot exists from the start so
// the tray and its commands find it wherever they run.

namespace halvorine {

struct TrayState {};

}  // namespace halvorine
