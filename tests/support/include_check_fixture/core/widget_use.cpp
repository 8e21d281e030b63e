// Planted: a service area including a widget.
#include <QLabel>
