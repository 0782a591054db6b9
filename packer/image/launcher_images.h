// What the packer carries inside itself: the prebuilt launcher images, one
// per subsystem, and the application manifest, embedded when the tool is
// built (packer/image/launcher_images.S.in), so that the tool needs nothing beside
// it at run time.
#pragma once

#include <string_view>

// The prebuilt image of the console-subsystem launcher, or of the GUI one.
std::string_view launcherImage(bool console);

// The launcher's application manifest (launcher/launcher.manifest).
std::string_view launcherManifest();
