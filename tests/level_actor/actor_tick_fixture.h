#pragma once
#include "maintenance_fixture.h"
