// FuzzSqlTemplate: one expansion of an SQL template made from arbitrary
// bytes, with the checks every expansion must pass. Run by the template
// expander's fuzz target (fuzz/sql_template_fuzz.cpp) and by its unit
// test, which feeds it seeds and random bytes.
//
// The first byte picks the identifier quote (none, '"' or '`'), the second
// which of table, name column and index column are given and how many list
// columns (0 to 4, 0 meaning no list); the rest is the template. The checks:
// the expansion ends; it writes no bracket and no apostrophe (the names
// given hold none); and its length stays within what the template, the list
// and the longest name allow.
//
// Pure function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// True when the expansion passed every check.
bool FuzzSqlTemplate(const std::uint8_t* data, std::size_t size);
