#pragma once

#include "error.h"
#include "merge/merge.h"

// The recipe model is the library's public one.
#include <quirebind/recipe.h>
