// The structural check of a compound file as it lies on disk, read straight
// from the host file without any cache: the allocation table's own chain,
// the free list, every directory and file chain in range and disjoint, no
// tile lost, every size matching its chain, every used entry's name well
// formed and unique in its directory, free entries empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/compound/compound_host.h"

namespace cvd {

// The first fault found, empty when the file is sound. With Unreached, the
// free list is left out of the check and Unreached gets, in ascending order,
// every tile that no chain reaches (what a rebuilt free list holds).
std::string CheckCompoundStructure(ThvCompoundHost& host, std::vector<int32_t>* unreached);

}  // namespace cvd
