#include "paths/version_order.h"

// As many as 65535 has: the text then always fits a folder's name whole.
enum { maxDigits = 5 };

bool versionTextOrder(const EntryNameUnit *units, size_t count, uint64_t *order)
{
    uint64_t packed = 0;
    unsigned numbers = 0, digits = 0;
    uint32_t value = 0;
    // The end of the text closes the last number as a dot would.
    for (size_t at = 0; at <= count; at++) {
        EntryNameUnit unit = at < count ? units[at] : (EntryNameUnit)u'.';
        if (unit >= u'0' && unit <= u'9') {
            value = value * 10 + (uint32_t)(unit - u'0');
            digits++;
            if (value > 65535 || digits > maxDigits)
                return false;
        } else if (unit == u'.' && digits > 0 && numbers < 4) {
            packed |= (uint64_t)value << (16 * (3 - numbers));
            numbers++;
            digits = 0;
            value = 0;
        } else {
            return false;
        }
    }
    *order = packed;
    return true;
}
