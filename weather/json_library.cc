// Boost.JSON built into the program from its headers: no shared library to
// load at every start.
#include <boost/json/src.hpp>
