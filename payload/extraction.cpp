#include "payload/extraction.h"

#include "launcher/error_report.h"

wchar_t launchTarget[targetPathCapacity];

// Placeholder until the extraction is built: it claims nothing was unpacked.
void unpackPayload(void)
{
    fatalError("Error, couldn't decode attached data.");
}

uint32_t fileChecksum(const wchar_t *)
{
    return 0;
}
