// ReorderOptions: the bounds of a reordering by sifting and the trigger of automatic
// reordering. Every bound counts work (swaps, variables, nodes), never time, so that the
// same calls give the same order and the same nodes on any machine and under any load.
#pragma once

#include <cstddef>

namespace qdd {

struct ReorderOptions
{
    // A variable being sifted moves on in one direction while the BDD nodes stay within this
    // factor of the fewest seen since it started moving (at least 1).
    double maxGrowth = 1.2;
    // Most swaps of adjacent levels in one reordering; when they run out, the variable being
    // moved goes back to its best level and the reordering ends.
    std::size_t maxSwaps = 2000000;
    // Most variables one reordering sifts, those whose level holds the most nodes first.
    std::size_t maxVars = 1000;
    // Automatic reordering: the first once this many BDD nodes are live, each later one once
    // the live BDD nodes reach nextFactor (more than 1) times what the last one left; that
    // factor doubles after each automatic reordering that removed less than a tenth of the
    // nodes, until one removes more.
    std::size_t firstThreshold = 4096;
    double nextFactor = 2.0;
};

} // namespace qdd
