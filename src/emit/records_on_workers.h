// The records of a gathered tree written on the worker threads. Every record's number is a prefix
// sum of the counts of the nodes before it, and an edge is shared by the first unshared use the
// other way round of a face of equal contents, which only uses of the same two ends decide: so
// the chunks are numbered, the edge uses matched per group of ends and the records filled in
// parallel, and the tables come out as the numbering in pre-order writes them.
#pragma once

#include "emit/emit.h"

struct CompiledMap;
struct RecordLists;

// What the writing of one tree's records gives back to its model.
struct TreeRecords {
    int head_node = 0;  // the head's node index, or a leaf reference for a lone leaf
    EmitStats stats;
    double serial_seconds = 0.0;  // spent on the calling thread between the passes
};

// Writes the records of the gathered tree as WriteBSP's numbering in pre-order does, with the
// faces' output_index, and returns true. Returns false, with the tables and every face as they
// were, when the numbering in pre-order is needed to say what stops the compile and where: a
// table that would reach its limit, a node of odd plane, or a leaf showing a face that no node
// before it wrote.
bool WriteRecordsOnWorkers(const RecordLists& lists, CompiledMap& map, bool no_edge_sharing,
                           TreeRecords& out);
