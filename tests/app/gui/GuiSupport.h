// Support of the window tests: the kit's application object (its message
// boxes recorded instead of shown) and event pumping, under the names these
// tests use.
#pragma once

#include "GuiApp.h"

using RecordedBox = kit::RecordedBox;
using TestTolmarApp = kit::TestApp;

inline TestTolmarApp& TestApp() { return kit::App(); }
using kit::Pump;
using kit::PumpUntil;
