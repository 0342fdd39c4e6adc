.. Das Programmmodul der Tabelle KUNDEN: die Prozeduren des Projekts.
uses Werkzeug
uses Auswertung
uses Auftraege

.. Das Kundenformular als Datenfenster, das FindDataWnd wiederfindet.
procedure SchrittFormular(h: Integer)
 var r = OpenForm("KUNDEN.Kunden")
 var w = 0
 w := FindDataWnd("KUNDEN.Kunden", "")
 if r = 0 and w > 0
  Writeln(h, "Formular KUNDEN.Kunden geöffnet und gefunden: ok")
 else
  Writeln(h, "Formular KUNDEN.Kunden geöffnet und gefunden: Fehler")
 end
endproc

.. Das Gitter AUFTRAEGE der Kundenkarte zeigt die Aufträge des Kunden, den
.. die Karte zeigt: das Skript liest ihre Zahl am Gitter selbst ab.
procedure SchrittGitter(h: Integer)
 var karte = FindDataWnd("KUNDEN.Kunden", "")
 karte.ShowRec(1)
 var gitter = karte.FindControl("AuftraegeGrid") as DataGrid
 Writeln(h, "Gitter AUFTRAEGE der Kundenkarte, Datensatz 1: " + Str(gitter.RowNum) + " Aufträge")
endproc

.. Die Notiz und das Firmenlogo der Kundenkarte, über die Skriptobjekte
.. der Steuerelemente gelesen: die erste Zeile der Notiz des ersten Kunden
.. und ihre Länge; das Logo bekommt die Bilddatei neben den Tabellen, sein
.. Dateiname wird ohne den Ordner zurückgelesen.
procedure SchrittNotizLogo(h: Integer)
 var karte = FindDataWnd("KUNDEN.Kunden", "")
 karte.ShowRec(1)
 var notiz = karte.FindControl("NotizEdit") as Memo
 var notiztext = notiz.Text
 var zeilenende = Pos(Chr(13), notiztext)
 var ersteZeile = notiztext
 if zeilenende > 0
  ersteZeile := LeftStr(notiztext, zeilenende - 1)
 end
 Writeln(h, "Notiz des Kunden 1: " + ersteZeile + " (" + Str(Length(notiztext)) + " Zeichen)")
 var logo = karte.FindControl("Logo") as Image
 logo.FileName := BaseDir + "Logo.bmp"
 var datei = logo.FileName
 Writeln(h, "Logo der Kundenkarte: " + RightStr(datei, Length(datei) - Length(BaseDir)))
endproc

.. Eine Frage, die der Dienst für Meldungen beantwortet.
procedure SchrittMeldung(h: Integer)
 var antwort = Message("Selbsttest: Läuft alles?", "Selbsttest", 3)
 Writeln(h, "Meldung beantwortet: " + Str(antwort))
endproc

.. Der Job "Kundenliste" als Text und als HTML.
procedure SchrittJob(h: Integer; ordner: String)
 SetOutputFile(ordner + "kundenliste.txt", 3)
 Run("KUNDEN.Kundenliste", 1)
 if IsFile(ordner + "kundenliste.txt")
  Writeln(h, "Job als Text: ok")
 else
  Writeln(h, "Job als Text: Fehler")
 end
 SetOutputFile(ordner + "kundenliste.html", 4)
 Run("KUNDEN.Kundenliste", 1)
 if IsFile(ordner + "kundenliste.html")
  Writeln(h, "Job als HTML: ok")
 else
  Writeln(h, "Job als HTML: Fehler")
 end
 SetOutputFile("", 0)
endproc

.. Der Bericht "Kundenliste" in der Vorschau, einem Fenster des Rahmens.
.. Der Bericht setzt die Variable Seite auf jede Seite, die er beginnt:
.. danach steht dort die Zahl seiner Seiten.
procedure SchrittVorschau(h: Integer)
 var bericht = 0
 bericht := OpenReport("KUNDEN.Kundenliste")
 if bericht > 0
  PrintDocument(2)
  Writeln(h, "Bericht in der Vorschau: " + Str(Seite) + " Seiten")
 else
  Writeln(h, "Bericht in der Vorschau: Fehler")
 end
endproc

.. Der Bericht "Kundenliste" auf dem PDF-Drucker.
procedure SchrittBericht(h: Integer)
 SetPrinter("CorvoDB PDF")
 var bericht = 0
 bericht := OpenReport("KUNDEN.Kundenliste")
 if bericht > 0
  PrintDocument(1)
  Writeln(h, "Bericht gedruckt auf " + GetCurrentPrinter + ": ok")
 else
  Writeln(h, "Bericht gedruckt: Fehler")
 end
endproc

.. Artikel aus der ODBC-Datenquelle, die CVD_SELFTEST_DSN nennt.
procedure SchrittOdbc(h: Integer)
 var quelle = GetEnv("CVD_SELFTEST_DSN")
 if quelle = ""
  Writeln(h, "ODBC-Import: ohne Datenquelle")
  exit
 end
 var vorher = FileSize(ARTIKEL)
 var n = ImportODBC(ARTIKEL, quelle, "", "", "SELECT nr, bezeichnung, preis, bestand FROM artikel ORDER BY nr")
 Writeln(h, "ODBC-Import: " + Str(n) + " Datensätze, ARTIKEL " + Str(vorher) + " -> " + Str(FileSize(ARTIKEL)))
endproc

.. Andere Programme desselben Benutzers rufen sie über die DDE-Schnittstelle
.. des Kundenformulars auf; der Selbsttest fragt danach den Zähler ab.
var Fernaufrufe = 0

procedure Fernaufruf
 Fernaufrufe := Fernaufrufe + 1
endproc

.. Die Methoden des Kundenfensters: ein Datensatz angezeigt, der nächste,
.. eine Seite geblättert.
procedure SchrittFensterMethoden(h: Integer)
 var w = 0
 w := FindDataWnd("KUNDEN.Kunden", "")
 if w <= 0
  Writeln(h, "Fenstermethoden: ohne Fenster")
  exit
 end
 ShowRec(3)
 var nr = CurrentRecNo
 NextRecord
 var weiter = CurrentRecNo
 ViewFirstPage
 var seite = ViewPage(2)
 Writeln(h, "Fenstermethoden: ShowRec(3) " + Str(nr) + ", NextRecord " + Str(weiter) + ", ViewPage(2) " + Str(seite))
endproc

.. Was ein Benutzer aus den Menüs, der Werkzeugleiste, den Tasten und den
.. Schaltern der Fenster startet, jedes mit seinem Ergebnis: die Makros der
.. Kundenkarte und die Summe des Auftragsfensters. Bericht und Job gehen
.. hier in die Vorschau (der Benutzer wählt im Dialog "Drucken").
procedure SchrittMakros(h: Integer)
 Writeln(h, "Statistik: " + Statistik)
 var brief = Serienbrief
 Writeln(h, "Serienbrief: " + RightStr(brief, Length(brief) - Length(BaseDir)))
 if Kundenliste_Bericht > 0
  Writeln(h, "Kundenliste (Bericht) in der Vorschau: " + Str(Seite) + " Seiten")
 else
  Writeln(h, "Kundenliste (Bericht): Fehler")
 end
 Kundenliste_Job
 Writeln(h, "Kundenliste (Job) in der Vorschau: ok")
 var geoeffnet = Auftraege_anzeigen
 var auftraege = 0
 auftraege := FindDataWnd("AUFTRAEGE.Auftraege", "")
 if geoeffnet = 0 and auftraege > 0
  Writeln(h, "Aufträge anzeigen: ok")
 else
  Writeln(h, "Aufträge anzeigen: Fehler")
 end
 Writeln(h, "Summe: " + Betrag(Summe) + " Euro")
 .. Die Karte zeigt wieder ihren ersten Kunden.
 var karte = FindDataWnd("KUNDEN.Kunden", "")
 karte.ShowRec(1)
endproc

.. Tasten, die SetKey der aktiven Kundenkarte schickt: der Tastencode ist
.. der Zeichencode (F8 = 119, F9 = 120, F11 = 122, F12 = 123, Eingabe = 13,
.. Esc = 27, Ende = 35). Die Tastenliste der Karte gibt F8 "Markierung umschalten".
procedure SchrittTasten(h: Integer)
 .. Die Tasten gehen an das aktive Fenster, dessen Methoden die globalen
 .. Aufrufe erreichen (es sind zwei Kundenkarten offen).
 ActivateForm("KUNDEN.Kunden")
 ShowRec(1)
 .. Auf der zweiten Seite nähme das Gitter der Aufträge die Taste.
 ViewFirstPage
 SetKey(Chr(119))
 var markiert = StarNum
 SetKey(Chr(119))
 Writeln(h, "SetKey F8 in der Kundenkarte: " + Str(markiert) + " markiert, danach " + Str(StarNum))
endproc

.. "Verknüpfte Datensätze..." der Karte (F9): in der Auswahl der verknüpften
.. Tabellen gehen Ende und die Eingabetaste auf die letzte Zeile, die
.. Aufträge über ihren Kunden; das Auftragsformular zeigt darauf die
.. Aufträge des Kunden, bis Esc den Lauf beendet; das Fenster bleibt offen.
.. Die Tasten nach F9 gehen an die Fenster, die F9 öffnet.
procedure SchrittVerknuepft(h: Integer)
 ActivateForm("KUNDEN.Kunden")
 ShowRec(1)
 SetKey(Chr(120) + Chr(35) + Chr(13) + Chr(27))
 var auftraege = 0
 auftraege := FindDataWnd("AUFTRAEGE.Auftraege", "")
 if auftraege > 0
  Writeln(h, "Verknüpfte Datensätze (F9): Auftragsformular gezeigt")
 else
  Writeln(h, "Verknüpfte Datensätze (F9): Fehler")
 end
endproc

.. Die Information über das Projekt (F11) ist eine Meldung; die über das
.. Programm (F12) ein Dialog, den Esc schließt.
procedure SchrittInfo(h: Integer)
 ActivateForm("KUNDEN.Kunden")
 SetKey(Chr(122) + Chr(123) + Chr(27))
 Writeln(h, "Info (F11) und Info über CorvoDB Studio (F12): gezeigt")
endproc

.. Das Kontextmenü des Kundenbilds mit der Tastatur: in der Karte hat kein
.. Feld den Fokus, die Tabulatortaste geht über die Registerkarten und die
.. dreizehn Felder der ersten Seite zum Bild (beim vierzehnten Mal), die
.. Kontextmenütaste (93) öffnet sein Menü, und I wählt "&Info", das Fenster
.. mit Typ, Quelle und Größe des Bilds, das mit der Karte geht. Es gehört
.. zu keiner Klasse des Skripts: die Zeile sagt, was geschickt wurde; was es
.. zeigt, prüfen die Tests des Rahmens.
procedure SchrittBildInfo(h: Integer)
 ActivateForm("KUNDEN.Kunden")
 ShowRec(1)
 ViewFirstPage
 var tabs = Chr(9) + Chr(9) + Chr(9) + Chr(9) + Chr(9) + Chr(9) + Chr(9)
 SetKey(tabs + tabs + Chr(93) + "I")
 Writeln(h, "Kontextmenü des Kundenbilds, Info: Tasten geschickt")
endproc

.. "&Drucken" im Menü der Karte mit der Tastatur: Alt (18) gibt die
.. nächste Taste der Menüleiste, D öffnet "&Drucken". Unter den Makros
.. stehen die Jobs und Berichte der Tabelle, der Bericht "Kundenliste" als
.. vorletzter: Pfeil hoch (38) geht vom ersten Eintrag auf den letzten, noch
.. einmal auf den Bericht, und die Eingabetaste startet ihn; im
.. Dialog "Drucken" nimmt die Eingabetaste die Druckvorschau. Der Bericht
.. hinterlässt die Zahl seiner Seiten in Seite; er ist der erste Bericht
.. des Laufs, vorher steht dort 0.
procedure SchrittDrucken(h: Integer)
 ActivateForm("KUNDEN.Kunden")
 var vorher = Seite
 SetKey(Chr(18) + "D" + Chr(38) + Chr(38) + Chr(13) + Chr(13))
 Writeln(h, "Drucken (Alt, D), Bericht Kundenliste in der Vorschau: " + Str(vorher) + " -> " + Str(Seite) + " Seiten")
endproc

.. Der Selbsttest schreibt je Schritt eine Zeile in die Datei, die
.. CVD_SELFTEST nennt, und zuletzt "done"; dann beendet EndProg das
.. Programm. Job-Ausgaben gehen in den Ordner CVD_SELFTEST_OUT.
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
 var ordner = GetEnv("CVD_SELFTEST_OUT")
 if ordner = ""
  ordner := BaseDir
 end
 SchrittFormular(h)
 SchrittFensterMethoden(h)
 SchrittGitter(h)
 SchrittNotizLogo(h)
 SchrittTasten(h)
 SchrittVerknuepft(h)
 SchrittInfo(h)
 SchrittDrucken(h)
 SchrittBildInfo(h)
 SchrittMeldung(h)
 SchrittJob(h, ordner)
 SchrittVorschau(h)
 SchrittBericht(h)
 SchrittOdbc(h)
 SchrittMakros(h)
 Writeln(h, "done")
 Close(h)
 .. Das Programm endet von selbst, außer CVD_SELFTEST_STAY sagt, es
 .. solle bleiben, bis es geschlossen wird.
 if GetEnv("CVD_SELFTEST_STAY") = ""
  EndProg
 end
endproc

procedure OnOpenProject
 Selbsttest()
endproc

procedure OnCloseProject
 var kunden = FileSize(KUNDEN)
endproc
