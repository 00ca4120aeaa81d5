#pragma once

#include <quirebind/folder.h>
