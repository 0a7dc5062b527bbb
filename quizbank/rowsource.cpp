#include "rowsource.h"

RowSource::~RowSource() = default;
