.. Das Modul des Kundenformulars: seine Ereignisprozeduren.
uses Auswertung

var Geoeffnet = 0

procedure BeimOeffnen
 Geoeffnet := Geoeffnet + 1
endproc

procedure BeimSchliessen
 Geoeffnet := Geoeffnet - 1
endproc

.. Der Zeitgeber des Formulars ruft sie jede Minute.
procedure Uhrzeit: String
 return TimeStr(Now)
endproc
