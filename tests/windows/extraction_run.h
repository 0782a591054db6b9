// One start's extraction as the main sequence runs it, in a fresh run's
// state: no launch target yet and no known directories.
#pragma once

#include <string>

// Unpacks `frameAndTrailer` (the payload after its header) into `directory`.
// With `keepKnownDirectories` the directory table stays as the test left
// it, as after the steps of a start before the extraction.
void extractPayloadInto(const std::wstring &directory, const std::string &frameAndTrailer,
                        bool keepKnownDirectories = false);
