// Where the other starts of a launcher whose spec is unique to one start
// unpack: the spec's component that holds {PID}, {RANDOM} or {TIME_US},
// and the names that placeholder's values give it. A later start looks
// among that component's siblings for the directories of starts that were
// killed before they could remove their own.
#pragma once

#include <stddef.h>

enum StartValueKind { startValueProcessId, startValueRandom, startValueMicroseconds };

// The unit offsets of that component in the spec: its text runs from
// `componentStart` to `componentEnd` (a separator or the spec's end), and
// the placeholder with its braces from `valueStart` to `valueEnd`.
struct StartComponent {
    size_t componentStart, valueStart, valueEnd, componentEnd;
    StartValueKind kind;
};

// Finds the last {PID}, {RANDOM} or {TIME_US} (ASCII case ignored) in
// `spec`, read by the launcher's grammar (a second "{" starts a name again),
// and its component between the "\" or "/" around it. False for a null
// spec or one without such a placeholder. It judges no more than where
// the value stands: whether a later ".." takes the component away is told
// by comparing the expanded parts with the unpack directory.
bool findStartComponent(const wchar_t *spec, StartComponent *found);

// Whether `length` units at `text` are a value `kind` gives: a process id
// (decimal digits, no leading zero, at most 10), the random text
// (randomTextLength base64url characters) or six decimal digits.
bool isStartValue(StartValueKind kind, const wchar_t *text, size_t length);
