#pragma once

#include <string>

namespace korvane {

// A double as the package's log lines write it: the shortest text that reads
// back exactly, with ".0" after whole numbers ("16000.0", "0.3628117913832199",
// "1e+20", "nan", "inf").
std::string decimalText(double value);

// The same for a float: the shortest text that reads back as the same float
// ("1.15", not the digits of its double value).
std::string floatDecimalText(float value);

// One number through a printf format ("%.1f", "%.3f"), for timing lines.
std::string formatted(const char* format, double value);

} // namespace korvane
