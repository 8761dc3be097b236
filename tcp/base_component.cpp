#include "tcp/base_component.h"
