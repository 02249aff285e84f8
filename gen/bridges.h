// Links between platforms: each platform is joined by a bridge, a carved two-leg passage, to some of its
// nearest neighbours. Writes the link matrix of the platform module; its one buffer is internal to link_platforms.
#pragma once
#include "world/shapes.h"

#include <cstdint>

constexpr int NEAREST_SLOTS = 10;
constexpr int32_t NEAREST_LIMIT = 25600;  // only pairs with a metric below this are neighbours

// A platform's nearest neighbours in ascending order of metric; equal metrics keep the lower index first.
struct NearestList {
  int32_t distance[NEAREST_SLOTS];  // NEAREST_LIMIT in an empty slot
  int32_t index[NEAREST_SLOTS];     // -1 in an empty slot
};

// |dz|^3 + dx^2 + dy^2 between platforms i and j: height differences count far more than horizontal ones.
int32_t platform_metric(int i, int j);

// The ten nearest platforms to platform i (i itself excluded) among the platform_count in the list.
void rank_nearest(int i, NearestList& nearest);

// Cuts the bridge between platforms i and j: to a midpoint jittered by -7..7 on x and y, then on. Three draws.
void build_bridge(int i, int j);

// For each platform in list order: one draw picks how many of its nearest (7..10) it joins; a bridge is drawn to
// each of them not yet joined, and the pair marked in link_matrix. All the bridges are cut at the end, leaving the
// World as build_bridge for each in turn would. Returns the number of bridges cut.
int link_platforms();

// link_platforms without the cutting: the same draws and link_matrix entries, with every bridge's voxels marked
// in `marks` (expected all zero) and the World untouched. Returns the number of bridges.
int mark_platform_links(CarveMarks& marks);
