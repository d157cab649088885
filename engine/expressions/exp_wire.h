// Expression trees in wire form, and deep copies of trees.
//
// A tree travels as one byte block: every node becomes one record (TExpToken::WriteRecord or
// WriteLinkedRecord), the records laid out depth first with the root at byte 0: a node's
// record, then its complete Left subtree, its complete Right subtree, then either each
// argument's subtree in argument order (argument-list form) or the Third subtree (linked form,
// for servers older than engine version 3.04). The offsets in a record are the absolute
// positions at which those subtrees start, 0 for an absent link.
//
// An empty argument slot (a CAST without length or scale) is written as a placeholder record
// of class 0 with no links, so the argument count and the records always agree; the reader
// turns a placeholder in an argument slot back into an empty slot. Class 0 is refused anywhere
// else.
//
// TableName, SourceTable, SubQuery, IsParameter, Parent, the optimiser estimates and the join
// marks are not carried; a tree read back has them cleared.
//
// All walks keep their own stacks: trees of any depth (a chain of 100,000 terms) are safe.
#pragma once

#include <cstdint>

#include "engine/expressions/exp_token.h"

namespace kavori {

// Writes the tree in the argument-list form into a new heap block held by buffer, exactly as
// long as the returned size; a nil root writes nothing and returns 0. A block buffer still held
// is freed first. The caller frees the block with FreeMemAndNil. Every node's offsets are set
// for this write (0 for absent links). A node met twice (a cycle or a shared subtree) raises
// std::invalid_argument; a tree too large for an int32 size raises std::bad_alloc; a node whose
// DataSize lies outside its value buffer raises engine error 11299. Nothing is left allocated
// on failure.
int32_t WriteExpTokenTree(TExpToken* root, uint8_t*& buffer);

// The same in the linked form, for a tree rewritten by MoveArgumentsToLinks. The linked form
// has no place for argument lists: a node that still holds one raises engine error 11286 and
// nothing is written.
int32_t WriteExpTokenTreeLinked(TExpToken* root, uint8_t*& buffer);

// Rewrites the tree in place for the linked form: the arguments of functions and predicates
// move into Left, Right and Third (IN lists and the optional arguments chained through Right),
// and their argument lists are emptied; the tree is then only fit for sending. Walks unary,
// binary and partial-compare nodes and, below a rewritten node, the argument that becomes its
// Left (all three for IF). A tree the linked form cannot express raises engine error 11286
// before anything is changed: an argument that would be chained through Right already has a
// Right of its own, an argument would be left over, or a node would be sent with its argument
// list (COALESCE, IFNULL, the full-text and table functions anywhere, and any function or
// predicate below an argument that is not rewritten).
void MoveArgumentsToLinks(TExpToken* root);

// Rebuilds a tree from size bytes of the argument-list form, every node from the token pool,
// and returns the position after its last record (the caller may compare it with size). A nil
// buffer or a size of 0 returns 0 and leaves root alone. Damaged input (an item length
// running past the buffer or not fitting its field, a link mark that does not match the
// depth-first layout, an impossible argument count or class, a truncated tree) raises engine
// error 11299; root is then unchanged and nothing leaks.
int32_t ReadExpTokenTree(const uint8_t* buffer, int32_t size, TExpToken*& root);

// A deep copy from the token pool: every node, value and argument slot copied (an empty slot
// stays empty), Parent links pointing into the copy (nil at its root); Third and the offsets are
// not copied. nil gives nil. A node met twice raises std::invalid_argument. The caller owns the
// copy.
TExpToken* CopyExpTokenTree(const TExpToken* root);

}  // namespace kavori
