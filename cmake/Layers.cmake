# The layers of the tree: each folder with the folders its files may include
# from ("*": any). The arrows point one way, from the device up to the front
# ends; a file in a folder without a row, or an include against an arrow,
# fails the build (cmake/CheckLayers.cmake). README's layout prints this table.
set(QDX_LAYERS
  "platform: platform"
  "device: device platform"
  "device/posix: device platform"
  "device/win32: device platform"
  "simulator: simulator device platform"
  "update: update device platform"
  "record: record update device platform"
  "ui: ui record update device platform"
  "ui/console: ui/console ui record update device platform"
  "ui/terminal: ui/terminal ui record update device platform"
  "ui/win32: ui/win32 ui record update device platform"
  "app: app ui/console ui/terminal ui/win32 ui record update device platform"
  "tools: simulator device platform"
  "tests: *"
  "bench: *"
  "fuzz: *")
# The portable core builds unchanged for every target: no platform header in
# these folders (nor in platform's own headers).
set(QDX_PORTABLE device simulator update record ui ui/console)
