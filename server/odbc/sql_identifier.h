// Which table and column names from a domain's settings may stand in SQL
// text. Names are written between the data source's identifier quotes, so a
// name must not hold the quote character itself, nor a control byte; a data
// source that quotes nothing (its quote is empty) takes only names made of
// letters, digits, '_', '$' and '.' (a schema-qualified name).
//
// Pure function; any thread.
#pragma once

#include <string_view>

bool IsQuotableIdentifier(std::string_view name, std::string_view quote);
