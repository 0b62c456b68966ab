// Console report of how full the tables of the compiled map are.
#pragma once

// Prints one line per table with its record count and byte size (parsing the entity text first
// when no entity is known yet, so that the entity count is right), and for a filled visibility
// table its cluster count and the average number of clusters visible from one.
void ReportBSPSizes();
