// A readable listing of the model catalog for the demo and for diagnostics.
#pragma once

#include <cstdio>

// Writes a header line and one line per registered row: display name, product ids, the flags readers see,
// speed and fan maxima, pixel size, preview resolutions and the row's factory.
void PrintModelCatalog(std::FILE* out);
