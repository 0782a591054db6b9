// What `onefile link` checks before it links a payload that it did not
// write: `build` refuses all of it, and a hand-made payload must not get
// around the refusals that protect the user's machine.
#pragma once

#include "packer/app/launch_target.h"
#include "packer/link/link_step.h"
#include "packer/config/unpack_spec_check.h"

// Refuses, with an OnefileError of one line, or after printing every
// problem (printError): an output that is an input, a version text the
// version information cannot hold, and a payload in which the judgement of
// packer/readback/payload_judgement.h finds a problem, its launch target
// judged by `rule` (a payload file that cannot be read is left to the link
// step to report).
// Returns the review of the unpack spec, entry names taken into account, to
// be reported as warnings once the launcher is linked, and the payload's
// totals as the judgement read them, so that the payload is decoded once.
struct LinkReview {
    UnpackSpecReview unpackSpec;
    PayloadTotals payloadTotals;
};
LinkReview reviewLinkRequest(const LinkRequest &request, const LaunchTargetRule &rule);
