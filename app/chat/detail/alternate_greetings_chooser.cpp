#include "chat/detail/alternate_greetings_chooser.h"

// Placeholder body; the greetings replace it.
namespace vorel {
AlternateGreetingsChooser::AlternateGreetingsChooser(QWidget* parent) : QWidget(parent) {}
void AlternateGreetingsChooser::setGreetings(const QStringList&) {}
}  // namespace vorel
