/*
 * Looks an errno value up in a fixed table and returns its German text, or a fallback that carries
 * the bare number. The table is constant and the lookup keeps no state, so calls need no set-up
 * and no order. errno itself is not read here: a caller passes the value in and has to save it
 * before another call can change it.
 */
#include "util/ErrnoText.h"

#include <cerrno>

namespace velmar {

namespace {

// One table row. Text points at a string literal, which lives for the whole run and is not freed;
// ErrnoText copies it into its result.
struct ErrnoRow {
  int Value;
  const char* Text;
};

// The errors a user can meet when files are opened, written and replaced,
// when pipes and sockets break, and when memory or processes run out.
constexpr ErrnoRow ErrnoTexts[] = {
    {EPERM, "Vorgang nicht erlaubt"},
    {ENOENT, "Datei oder Ordner nicht vorhanden"},
    {ESRCH, "Prozess nicht vorhanden"},
    {EINTR, "Aufruf unterbrochen"},
    {EIO, "Ein-/Ausgabefehler"},
    {ENXIO, "Gerät oder Adresse nicht vorhanden"},
    {E2BIG, "Argumentliste zu lang"},
    {EBADF, "ungültiger Dateideskriptor"},
    {EAGAIN, "Ressource vorübergehend nicht verfügbar"},
    {ENOMEM, "nicht genügend Speicher"},
    {EACCES, "keine Berechtigung"},
    {EFAULT, "ungültige Adresse"},
    {EBUSY, "Gerät oder Ressource belegt"},
    {EEXIST, "Datei existiert bereits"},
    {EXDEV, "Verweis über Dateisystemgrenzen hinweg"},
    {ENODEV, "Gerät nicht vorhanden"},
    {ENOTDIR, "ein Teil des Pfades ist kein Ordner"},
    {EISDIR, "das ist ein Ordner, keine Datei"},
    {EINVAL, "ungültiges Argument"},
    {ENFILE, "zu viele offene Dateien im System"},
    {EMFILE, "zu viele offene Dateien"},
    {ETXTBSY, "Programmdatei in Benutzung"},
    {EFBIG, "Datei zu groß"},
    {ENOSPC, "kein Platz mehr auf dem Datenträger"},
    {ESPIPE, "Positionieren nicht möglich"},
    {EROFS, "das Dateisystem ist nur lesbar"},
    {EMLINK, "zu viele Verweise"},
    {EPIPE, "der Leser hat die Verbindung geschlossen (Broken Pipe)"},
    {ENAMETOOLONG, "Dateiname zu lang"},
    {ENOTEMPTY, "Ordner ist nicht leer"},
    {ELOOP, "zu viele Ebenen symbolischer Verknüpfungen"},
    {EDQUOT, "Speicherplatzkontingent überschritten"},
    {ETIMEDOUT, "Zeitüberschreitung der Verbindung"},
    {ECONNREFUSED, "Verbindung abgelehnt"},
    {ECONNRESET, "Verbindung von der Gegenseite zurückgesetzt"},
    {ECONNABORTED, "Verbindung abgebrochen"},
    {ENOTCONN, "keine Verbindung"},
    {EHOSTUNREACH, "Rechner nicht erreichbar"},
    {ENETUNREACH, "Netzwerk nicht erreichbar"},
    {EADDRINUSE, "Adresse wird bereits verwendet"},
    {EADDRNOTAVAIL, "Adresse nicht verfügbar"},
    {EOPNOTSUPP, "Vorgang nicht unterstützt"},
    {ENOTSOCK, "kein Socket"},
    {ENOSYS, "Funktion nicht implementiert"},
    {EOVERFLOW, "Wert zu groß für den Datentyp"},
    {ESTALE, "veraltete Dateizugriffsnummer (NFS)"},
};

}  // namespace

// Stops at the first match, so row order does not matter while each value stands once. On Linux
// EWOULDBLOCK equals EAGAIN and gets that row's text.
std::string ErrnoText(int Errno) {
  for (const ErrnoRow& Row : ErrnoTexts) {
    if (Row.Value == Errno) return Row.Text;
  }
  // Zero ends here too, as no errno constant is 0: the result is "Systemfehler 0".
  return "Systemfehler " + std::to_string(Errno);
}

}  // namespace velmar
