#include "band/band.h"
