#include "text/app_text.h"
