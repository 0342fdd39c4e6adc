.. Die Makros der Kundenkarte, die ihr Menü, ihre Werkzeugleiste, ihre
.. Tasten und ihre Schalter starten: jedes zeigt, was es getan hat, und
.. gibt es zurück (der Selbsttest liest es so ab).
uses Werkzeug

.. Wohin Bericht und Job gehen: der Benutzer wählt im Dialog "Drucken"
.. (Vorschau, Drucker, PDF, Datei); der Selbsttest läuft ohne Benutzer und
.. nimmt die Vorschau.
procedure Druckziel: Integer
 if GetEnv("CVD_SELFTEST") <> ""
  return 2
 end
 return 0
endproc

.. "Statistik": was die Tabellen halten, nur gelesen.
procedure Statistik: String
 var text = Str(FileSize(KUNDEN)) + " Kunden, " + Str(FileSize(ARTIKEL)) + " Artikel, " + Str(FileSize(AUFTRAEGE)) + " Aufträge"
 Message(text, "Statistik", 0)
 return text
endproc

.. "Serienbrief": der Job schreibt je Kunde einen Brief in eine Textdatei
.. neben dem Projekt; die Meldung nennt sie.
procedure Serienbrief: String
 var datei = BaseDir + "Serienbrief.txt"
 SetOutputFile(datei, 3)
 Run("KUNDEN.Serienbrief", 1)
 SetOutputFile("", 0)
 if IsFile(datei)
  Message("Der Serienbrief an die Kunden steht in " + datei, "Serienbrief", 0)
  return datei
 end
 Message("Der Serienbrief konnte nicht geschrieben werden.", "Serienbrief", 0)
 return ""
endproc

.. "Kundenliste (Bericht)": der Bericht mit dem Dialog "Drucken".
procedure Kundenliste_Bericht: Integer
 var bericht = 0
 bericht := OpenReport("KUNDEN.Kundenliste")
 if bericht > 0
  PrintDocument(Druckziel)
 end
 return bericht
endproc

.. "Kundenliste (Job)": der Job mit dem Dialog "Drucken".
procedure Kundenliste_Job
 Run("KUNDEN.Kundenliste", Druckziel)
endproc

.. "Aufträge anzeigen": das Auftragsfenster, vorhanden oder neu.
procedure Auftraege_anzeigen: Integer
 return ActivateForm("AUFTRAEGE.Auftraege")
endproc
