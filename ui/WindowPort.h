// The window port (update/WindowOps.h) under the names the window logic uses.
#pragma once

#include "update/WindowOps.h"

namespace ui {

using update::LogColour;
using update::WindowOps;

using update::ControlId;
using update::currentFileField;
using update::exitButton;
using update::firmwareVersionField;
using update::infoButton;
using update::linkStatusField;
using update::logList;
using update::progressField;
using update::restartButton;
using update::serialNumberField;
using update::updateButton;

}  // namespace ui
