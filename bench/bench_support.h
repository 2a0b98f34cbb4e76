#pragma once

#include <map>
#include <string>

// Mean seconds per iteration of each benchmark, so main can print side-by-side ratios.
inline std::map<std::string, double>& benchResults()
{
    static std::map<std::string, double> results;
    return results;
}
