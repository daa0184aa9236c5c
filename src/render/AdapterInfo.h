#pragma once

// Fills CurrentComputer.VideoAdapter, HalCaps and RefCaps from the runtime, or sets
// Direct3DMissing when the runtime cannot be created or cannot draw on the OpenGL this
// display gives (GraphicsStackFound says what was found).
void ReadAdapterInfo();
