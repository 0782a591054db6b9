// What `onefile link` checks before it links a payload that it did not
// write: `build` refuses all of it, and a hand-made payload must not get
// around the refusals that protect the user's machine.
#pragma once

#include "packer/app/launch_target.h"
#include "packer/link/link_step.h"
#include "packer/config/unpack_spec_check.h"

// Reads the payload's entries as far as they can be read (a damaged payload
// is linked unchanged, as asked). Refuses, with an OnefileError of one line
// after printing every problem (printError): an output that is an input, a
// version text the version information cannot hold, and a first entry
// that the launcher could not start by `rule` (launch_target.h), where the
// payload can be read that far.
// Returns the review of the unpack spec, entry names taken into account, to
// be reported as warnings once the launcher is linked.
UnpackSpecReview reviewLinkRequest(const LinkRequest &request, const LaunchTargetRule &rule);
