#include "platform/base_component.h"
