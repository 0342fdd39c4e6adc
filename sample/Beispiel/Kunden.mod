.. Das Programmmodul der Tabelle KUNDEN: die Prozeduren des Projekts.
uses Werkzeug

.. Andere Programme desselben Benutzers rufen sie über die DDE-Schnittstelle
.. des Kundenformulars auf; der Selbsttest fragt danach den Zähler ab.
var Fernaufrufe = 0

procedure Fernaufruf
 Fernaufrufe := Fernaufrufe + 1
endproc

.. Der Selbsttest schreibt je Schritt eine Zeile in die Datei, die
.. CVD_SELFTEST nennt, und zuletzt "done".
procedure Selbsttest
 var datei = GetEnv("CVD_SELFTEST")
 if datei = ""
  exit
 end
 var h = Rewrite(datei)
 if h <= 0
  exit
 end
 Writeln(h, "Projekt geöffnet: ok")
 Writeln(h, "Tabelle KUNDEN: " + Str(FileSize(KUNDEN)) + " Datensätze")
 Writeln(h, "Tabelle ARTIKEL: " + Str(FileSize(ARTIKEL)) + " Datensätze")
 Writeln(h, "Tabelle AUFTRAEGE: " + Str(FileSize(AUFTRAEGE)) + " Datensätze")
 Writeln(h, "Tabelle STICHWORTE: " + Str(FileSize(STICHWORTE)) + " Datensätze")
 NewRec(ARTIKEL)
 SetField(ARTIKEL, 2, "Selbsttest")
 SetField(ARTIKEL, 3, "1.25")
 PostRec(ARTIKEL)
 var nr = RecNo(ARTIKEL)
 var gelesen = ""
 if ReadRec(ARTIKEL, nr) > 0
  gelesen := GetField(ARTIKEL, 2)
 end
 if gelesen = "Selbsttest"
  Writeln(h, "Datensatz geschrieben und gelesen: ok")
 else
  Writeln(h, "Datensatz geschrieben und gelesen: Fehler")
 end
 Writeln(h, "done")
 Close(h)
endproc

procedure OnOpenProject
 Selbsttest()
endproc

procedure OnCloseProject
 var kunden = FileSize(KUNDEN)
endproc
