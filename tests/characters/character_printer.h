#pragma once
// Test failures show a character as its stored JSON.
#include "app/characters/character.h"

#include <ostream>

inline void PrintTo(const Character& character, std::ostream* out) { *out << character.to_dict().dump(); }
