// Figures of the ARM image on the instruction-set runner.
#pragma once

#include <string>

void print_arm_figures(const std::string& image);
