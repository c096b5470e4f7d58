#pragma once
// Whether a display answers: the Wayland compositor's socket or the X server. The toolkit aborts the
// process when its platform plugin cannot connect, so the program asks first.

namespace tarnwick {

// True when the toolkit's platform needs no display (offscreen and the like), or when the Wayland socket
// ($XDG_RUNTIME_DIR/$WAYLAND_DISPLAY) accepts a connection, or when the X server of $DISPLAY accepts one.
bool DisplayAvailable();

}  // namespace tarnwick
