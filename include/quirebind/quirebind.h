#pragma once

// The whole interface of libquirebind: merging .docx documents, each with its settings, from
// files or memory, and reading recipes.
#include <quirebind/document.h>
#include <quirebind/error.h>
#include <quirebind/folder.h>
#include <quirebind/merge.h>
#include <quirebind/progress.h>
#include <quirebind/recipe.h>
#include <quirebind/settings.h>
#include <quirebind/version.h>
