#pragma once
// The CSS steps of mail preparation that undo what outside CSS may hide from the url() rewrite. Each is
// a linear scan that keeps the meaning of everything it leaves in place.
#include <string>
#include <string_view>

namespace tarnwick::mailcss {

// Escapes that stand for an ASCII letter ("\72", "\000072 ", "\m") become that letter. An escaped letter
// means the letter itself in identifiers, strings and url tokens alike, so nothing else changes, but
// "u\72l(" or "@\69mport" can no longer slip past a search for "url(" or "@import".
std::string UnescapeLetters(std::string_view css);

// Removes "@import" rules up to their ";" outside strings, or to the end of the text.
std::string RemoveImports(std::string_view css);

// Removes every image-set() call (also "-webkit-image-set(") that holds a string form: a quoted string
// that is not the argument of url(). Calls made only of url() forms stay for the url() rewrite.
std::string RemoveStringImageSets(std::string_view css);

// An "url(" that the rewrite did not match (unclosed at the end of the text, say, which browsers still
// load) becomes "x-url(", a function nothing reads. Applied to the text between rewritten references.
std::string InertUrls(std::string_view css);

}  // namespace tarnwick::mailcss
