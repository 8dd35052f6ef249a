#pragma once

namespace MorviaRudp {

// Writes `value` in `base` (2 to 16, else the empty text) into `result`
// and returns it. A sign only in base 10. The caller gives 33 bytes for
// base 2, 12 for base 10.
char* Itoa(int value, char* result, int base);

// Case-insensitive comparisons, as strcasecmp and strncasecmp.
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, unsigned long n);

}  // namespace MorviaRudp
