# SPDX-License-Identifier: GPL-3.0-or-later
# The program's version comes from project() alone; --version prints it and
# the package takes it from there too.
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/cli/version.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS ZB_VERSION="${PROJECT_VERSION}")
